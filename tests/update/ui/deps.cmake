# The tests sign a user in to give the requests their token.
set(TEST_EXTRA_DEPS auth)
set(TEST_SUPPORT hub)
