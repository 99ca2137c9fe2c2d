set(TEST_SUPPORT hub)
