TITLE One factor, covariances in units of 1E-8: no unique variance on the boundary
DATAFILE data.dat
NUMFACT 1
DISPMAT 2
STOP
