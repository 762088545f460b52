TITLE Eight ability tests of 250 pupils: raw scores, two factors, oblique GEOMIN
DATAFILE examples/abilities.dat
NUMFACT 2
TYPROT 2
FNAME GEOMIN
FPAR1 0.01
STOP
