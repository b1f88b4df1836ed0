package com.quorvane.treesitter.jni;

/** A host class that does not match the library: the "tree" field is missing. */
public final class TSNode {
  public int context0;
  public int context1;
  public int context2;
  public int context3;
  public long id;
}
