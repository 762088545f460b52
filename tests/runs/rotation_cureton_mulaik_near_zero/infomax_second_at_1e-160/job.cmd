TITLE Loadings of 1e-160, Cureton-Mulaik weights for the second rotation: INFOMAX
DATAFILE data.dat
NUMFACT 2
TYPROT 3
FNAME CF-VARIMAX
FNAME2 INFOMAX
ROWWT2 3
NOSER 1
STOP
