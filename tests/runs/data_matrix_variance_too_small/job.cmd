TITLE A variance of 1e-300 beside covariances of 0.5 and 0.4
DATAFILE data.dat
NUMFACT 0
DISCFUN 7
STOP
