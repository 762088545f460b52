TITLE Two nearly collinear factors: rotations that find no local minimum
DATAFILE data.dat
NUMFACT 2
TYPROT 5
FNAME GEOMIN
FPAR1 0.01
FNAME2 CF-QUARTIMAX
NOMIN 1
RNDSTARTS 6
NOSER 1
STOP
