TITLE Two columns of simple structure, two of 1e-100: Cureton-Mulaik weights
DATAFILE data.dat
NUMFACT 4
FNAME CF-VARIMAX
ROWWT1 3
NOSER 1
STOP
