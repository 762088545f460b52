TITLE Four tests, two factors: more loadings than correlations
DATAFILE four.dat
NUMFACT 2
FNAME CF-VARIMAX
STOP
