TITLE Bell and [31mred[0m title	with tab
DATAFILE no[2Jsuché.dat
NUMFACT 2
STOP
