DATAFILE six.dat
NUMFACT 2
TITLE ]0;owned[2Jcrbs›
