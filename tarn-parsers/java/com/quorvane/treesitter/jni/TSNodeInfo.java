package com.quorvane.treesitter.jni;

/** All properties of a node at once, filled by TreeSitter.nodeInfo. */
public final class TSNodeInfo {
  public static final int HAS_ERROR = 1;
  public static final int MISSING = 2;
  public static final int EXTRA = 4;
  public static final int NAMED = 8;

  public String type;
  public int startByte;
  public int endByte;
  public int startRow;
  public int startColumn;
  public int endRow;
  public int endColumn;
  public int flags;
}
