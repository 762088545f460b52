TITLE Target entries of 7e7: the second random start fails
DATAFILE data.dat
NUMFACT 2
TYPROT 2
FNAME TARGET
RNDSTARTS 8
NOSER 1
STOP
