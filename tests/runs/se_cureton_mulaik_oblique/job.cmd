TITLE Six tests: bordered standard errors, oblique CF-QUARTIMAX, Cureton-Mulaik weights
DATAFILE six.dat
NUMFACT 2
TYPROT 2
FNAME CF-QUARTIMAX
ROWWT1 3
STOP
