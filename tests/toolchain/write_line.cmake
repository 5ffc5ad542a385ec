# Writes TEXT and a line feed to OUT.
file(WRITE ${OUT} "${TEXT}\n")
