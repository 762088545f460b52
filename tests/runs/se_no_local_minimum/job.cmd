TITLE Two nearly collinear factors: oblique GEOMIN finds no local minimum
DATAFILE data.dat
NUMFACT 2
TYPROT 2
FNAME GEOMIN
FPAR1 0.01
NOMIN 1
STOP
