# Provisioning a kiosk over the real SIP agent against kamailio on 127.0.0.1.
set(TEST_EXTRA_DEPS kiosk_ui sip)
set(TEST_TIMEOUT 400)
# The real SIP peers of these tests run one test file at a time.
set(TEST_RESOURCE_LOCK sip_peers)
set(TEST_SUPPORT hub sip sip_peers)
