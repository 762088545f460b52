TITLE Loadings of 0 and 1e-160 with one of 0.5: MINENT1, 5-point differences
DATAFILE data.dat
NUMFACT 3
FNAME MINENT1
TYPDER 2
STOP
