TITLE Six tests: random starts from a seed the generator cannot use
DATAFILE six.dat
NUMFACT 2
FNAME CF-VARIMAX
RNDSTARTS 4
NOSER 1
STOP
