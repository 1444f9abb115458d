package com.norvane.vexo.core;

import java.util.Locale;

/** Test-only stand-in of the SDK's session description: a type and its SDP text. */
public class SessionDescription {
  public enum Type {
    OFFER, PRANSWER, ANSWER, ROLLBACK;

    public String canonicalForm() {
      return name().toLowerCase(Locale.US);
    }

    static Type fromCanonicalForm(String canonical) {
      return Type.valueOf(Type.class, canonical.toUpperCase(Locale.US));
    }
  }

  public final Type type;
  public final String description;
  /** When set, the type text handed to the native side instead of the type's. */
  private final String typeTextOverride;

  public SessionDescription(Type type, String description) {
    this(type, description, null);
  }

  /** A description whose type text is given as is (for refused types). */
  public SessionDescription(Type type, String description, String typeTextOverride) {
    this.type = type;
    this.description = description;
    this.typeTextOverride = typeTextOverride;
  }

  String getDescription() {
    return description;
  }

  String getTypeInCanonicalForm() {
    return typeTextOverride != null ? typeTextOverride : type.canonicalForm();
  }
}
