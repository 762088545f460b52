TITLE Nine tests: Cureton-Mulaik weights need numerical derivatives
DATAFILE nine.dat
NUMFACT 3
FNAME CF-VARIMAX
ROWWT1 3
TYPDER 3
STOP
