TITLE One factor with a loading of -1: its Fisher interval is that of -0.99
DATAFILE five.dat
NUMFACT 1
FNAME CF-VARIMAX
STOP
