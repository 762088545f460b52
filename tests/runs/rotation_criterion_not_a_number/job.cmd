TITLE Loadings of 1e-160 and 1e-300, whose squares underflow: minimum entropy
DATAFILE data.dat
NUMFACT 2
FNAME MINENT1
STOP
