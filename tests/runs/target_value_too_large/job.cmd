TITLE Target entries of 1e300, whose squares overflow
DATAFILE data.dat
NUMFACT 2
TYPROT 2
FNAME TARGET
STOP
