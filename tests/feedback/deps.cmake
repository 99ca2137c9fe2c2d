# The platform word of feedback is checked beside the version check's.
set(TEST_EXTRA_DEPS update)
set(TEST_SUPPORT hub)
