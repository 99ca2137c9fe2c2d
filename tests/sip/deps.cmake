set(TEST_SUPPORT hub sip)
