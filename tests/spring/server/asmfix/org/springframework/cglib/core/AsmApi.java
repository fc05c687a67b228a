// Debian's spring-core 4.3.30-2 bundles a CGLIB that asks its ASM for API version 7, which the
// bundled ASM (version 6) refuses: no @Configuration class can be proxied. This class comes first
// on the test server's class path and names the version the bundled ASM has.
package org.springframework.cglib.core;

import org.springframework.asm.Opcodes;

final class AsmApi {

	static int value() {
		return Opcodes.ASM6;
	}

	private AsmApi() {
	}
}
