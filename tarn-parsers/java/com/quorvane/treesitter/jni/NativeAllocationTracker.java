package com.quorvane.treesitter.jni;

/** Counts the parsing runtime's live native blocks between a start and a stop. */
public final class NativeAllocationTracker {
  /** The answer of both calls when the scope is not in the state they need. */
  public static final long SENTINEL = Long.MIN_VALUE;

  private NativeAllocationTracker() {}

  public static native long startNativeTracking();

  public static native long stopNativeTracking();
}
