// Linked into the host image in fuzz builds only. Every boot gets a copy of the
// image as the loader left it, its counters at zero, and a copy serves one boot
// after another; were each copy's coverage counters registered with libFuzzer,
// it would read counters that other boots are filling or have reset. So the
// image keeps its counters to itself, and the harnesses copy them into
// libFuzzer's extra counters after each boot (Fuzz/FuzzBoard.h).
extern "C" {

__attribute__((visibility("hidden"))) void __sanitizer_cov_8bit_counters_init(unsigned char *Start,
                                                                              unsigned char *Stop) {
  (void)Start;
  (void)Stop;
}

__attribute__((visibility("hidden"))) void __sanitizer_cov_pcs_init(const unsigned long *Begin,
                                                                    const unsigned long *End) {
  (void)Begin;
  (void)End;
}
}
