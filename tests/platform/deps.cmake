# The media module is loaded here as the application loads it, so this executable does not link
# its code as well (one copy of each class in the process: the module's).
set(TEST_MEDIA_MODULE ON)
