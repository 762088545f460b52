TITLE Two variables, zero factors, GLSE: a statistic too large for the interval
DATAFILE data.dat
NUMFACT 0
DISCFUN 5
STOP
