TITLE One row of 0.5 0.5 0.3, the rest 0 or 1e-200: oblique MINENT1, automatic
DATAFILE data.dat
NUMFACT 3
TYPROT 2
FNAME MINENT1
TYPDER 3
STOP
