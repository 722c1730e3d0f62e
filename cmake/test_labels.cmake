# Tests that run code on several threads, labelled "thread" so that a
# ThreadSanitizer build runs them alone (`ctest -L thread`). Per test
# executable (tests/auth is test_auth): a gtest filter of its threaded tests.
#   code_refs  the scan lists, reads and matches files on a pool of threads
#   platform   the walker lists a tree on a pool of threads
#   auth       the sign-in loopback listener and in-process refresh races
#   commands   the live stream, its TLS and the sign-in listener of `sso`/`login`
# Refresh across processes (RefreshTest.ConcurrentProcessesRefreshOnce and
# BinaryRefresh) keeps its own, unlabelled tests.
set(KESTRUNE_THREAD_TESTS_code_refs "*")
set(KESTRUNE_THREAD_TESTS_platform "Walker.*")
set(KESTRUNE_THREAD_TESTS_auth "SsoListener.*:SsoFlow.*:RefreshTest.WaiterAdopts*:RefreshTest.CacheDeletedWhileWaiting*")
set(KESTRUNE_THREAD_TESTS_commands
  "Watch.*:WatchEnd.*:WatchTls.*:WatchTlsRoots.*:WebSocketClient.*:Sso.*:Login.TheFlowFollowsTheOptionsAndTheSessionsProvider:Login.ASessionWithAProviderSignsInThroughTheBrowser")
