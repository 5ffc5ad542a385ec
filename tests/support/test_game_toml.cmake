# The game configuration of the test flavours: the title's own, without the
# title's serial. The test flavours boot our test discs, which are not the
# title's; a title serial would have the launch check refuse every one.
#   cmake -DSRC=game.toml -DDST=<flavour>.game.toml -P test_game_toml.cmake
file(READ ${SRC} text)
# Only the [game] table's id: the other tables' ids (patches, ...) stay.
string(REGEX REPLACE "(\n\\[game\\]\n[^[]*\nid = \")[^\"\n]*\"" "\\1\"" text "${text}")
file(WRITE ${DST}.tmp "${text}")
file(RENAME ${DST}.tmp ${DST})
