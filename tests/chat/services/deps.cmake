# The conventions test drives account operations of the hub through the same failure texts.
set(TEST_EXTRA_DEPS auth)
set(TEST_SUPPORT hub)
