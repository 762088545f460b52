TITLE Two variables, zero factors: no interval for the population discrepancy
DATAFILE data.dat
NUMFACT 0
STOP
