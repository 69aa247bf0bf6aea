// SPDX-License-Identifier: Apache-2.0

// Package v1alpha1 holds vornet's Kubernetes API: HotMount, a mount
// hot-added to a running pod's container, and NodePathPolicy, where node
// paths may come from.
//
// +kubebuilder:object:generate=true
// +groupName=vornet.dev
package v1alpha1

import (
	"k8s.io/apimachinery/pkg/runtime/schema"
	"sigs.k8s.io/controller-runtime/pkg/scheme"
)

var (
	// GroupVersion is the group and version of these kinds.
	GroupVersion = schema.GroupVersion{Group: "vornet.dev", Version: "v1alpha1"}

	// SchemeBuilder registers the kinds with a scheme.
	SchemeBuilder = &scheme.Builder{GroupVersion: GroupVersion}

	// AddToScheme adds the kinds to a scheme.
	AddToScheme = SchemeBuilder.AddToScheme
)
