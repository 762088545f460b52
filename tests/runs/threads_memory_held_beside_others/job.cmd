TITLE 100 variables, 8 factors: oblique GEOMIN from 8 random starts
DATAFILE loadings.dat
NUMFACT 8
TYPROT 2
FNAME GEOMIN
FPAR1 0.05
RNDSTARTS 8
STOP
