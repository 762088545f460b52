TITLE Far more cases announced than given
DATAFILE items.dat
NUMFACT 1
FNAME GEOMIN
STOP
