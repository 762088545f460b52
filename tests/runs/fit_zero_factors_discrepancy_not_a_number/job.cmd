TITLE Zero factors, GLSE: the smallest eigenvalue 1.8e-4 makes the value overflow
DATAFILE data.dat
NUMFACT 0
DISCFUN 5
STOP
