TITLE   Two  words  
DATAFILE six.dat

# a comment line
numfact 5
NUMFACT	5
   NUMFACT 2
FNAME GEOMIN
DISCFUN 4
DISCFUN 1
STOP and the rest
NUMFACT 7
STOP
