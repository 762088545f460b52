TITLE Sparse strongly correlated pair
DATAFILE data.dat
NUMFACT 1
NOROT 1
STOP
