set(TEST_SUPPORT sip_peers)
