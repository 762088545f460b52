TITLE Indefinite, least squares
DATAFILE indefinite.dat
NUMFACT 0
DISCFUN 7
NOROT 1
NOSER 1
STOP
