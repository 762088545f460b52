TITLE Loadings of rank one: every row 1 0, oblique rotation
DATAFILE data.dat
NUMFACT 2
TYPROT 2
FNAME CF-VARIMAX
STOP
