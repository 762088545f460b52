TITLE Six tests, two factors: oblique rotation towards a partially specified target
DATAFILE examples/six.dat
NUMFACT 2
TYPROT 2
FNAME TARGET
STOP
