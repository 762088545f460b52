TITLE Raw data of extreme scale
DATAFILE data.dat
NUMFACT 0
NOROT 1
NOSER 1
STOP
