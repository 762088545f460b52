TITLE Loadings of 0 and 1e-120: INFOMAX, automatic derivatives
DATAFILE data.dat
NUMFACT 2
FNAME INFOMAX
TYPDER 3
STOP
