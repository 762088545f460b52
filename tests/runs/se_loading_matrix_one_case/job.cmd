TITLE A loading matrix from one case: no standard errors can be formed
DATAFILE five.dat
NUMFACT 1
FNAME CF-VARIMAX
STOP
