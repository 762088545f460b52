TITLE Six mood items rated 1 to 5 by 400 adults: polychoric correlations, two factors
DATAFILE examples/mood.dat
NUMFACT 2
TYPROT 2
FNAME CF-QUARTIMAX
STOP
