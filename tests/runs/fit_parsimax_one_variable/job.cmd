TITLE CF-PARSIMAX with one variable and one factor
DATAFILE one.dat
NUMFACT 1
FNAME CF-PARSIMAX
STOP
