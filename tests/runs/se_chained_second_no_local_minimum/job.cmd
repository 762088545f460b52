TITLE Two nearly collinear factors: the chained oblique CF-VARIMAX finds no local minimum
DATAFILE data.dat
NUMFACT 2
TYPROT 4
FNAME CF-QUARTIMAX
FNAME2 CF-VARIMAX
STOP
