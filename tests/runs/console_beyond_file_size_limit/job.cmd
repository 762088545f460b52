TITLE Six tests, two factors: oblique target rotation from 64 random starts
DATAFILE six.dat
NUMFACT 2
TYPROT 2
FNAME TARGET
RNDSTARTS 64
STOP
