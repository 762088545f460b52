TITLE Target entries of 1e10: the oblique steps towards them become impossible
DATAFILE data.dat
NUMFACT 2
TYPROT 2
FNAME TARGET
STOP
