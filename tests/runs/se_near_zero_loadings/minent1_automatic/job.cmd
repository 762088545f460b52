TITLE Loadings of 0 and 1e-160 with one of 1e-30: MINENT1, automatic derivatives
DATAFILE data.dat
NUMFACT 3
FNAME MINENT1
TYPDER 3
STOP
