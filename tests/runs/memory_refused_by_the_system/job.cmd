TITLE Three thousand variables, two cases
DATAFILE wide.dat
NUMFACT 2
FNAME CF-VARIMAX
STOP
