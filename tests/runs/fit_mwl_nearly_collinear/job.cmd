TITLE MWL with two nearly collinear variables
DATAFILE collinear.dat
NUMFACT 2
DISCFUN 2
NOROT 1
NOSER 1
STOP
