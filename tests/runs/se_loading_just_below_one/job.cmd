TITLE One factor with a Heywood loading just below 1: its Fisher interval is (-1; 1)
DATAFILE five.dat
NUMFACT 1
FNAME CF-VARIMAX
STOP
