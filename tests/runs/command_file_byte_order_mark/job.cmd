NUMFACT 2
TITLE Six tests, two factors: oblique rotation towards a partially specified target
DATAFILE examples/six.dat
TYPROT 2
FNAME TARGET
STOP
