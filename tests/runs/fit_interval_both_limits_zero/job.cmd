TITLE Five variables, two factors: a chi-square of 0.003 on 1 df, both limits 0
DATAFILE data.dat
NUMFACT 2
TYPROT 2
FNAME CF-VARIMAX
STOP
