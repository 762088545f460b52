TITLE Six tests: delta theorem, oblique CF-QUARTIMAX, Cureton-Mulaik weights
DATAFILE six.dat
NUMFACT 2
TYPROT 2
FNAME CF-QUARTIMAX
ROWWT1 3
SERMETH 2
STOP
